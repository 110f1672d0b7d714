// Where the table files are, and the "~/" expansion of file names.
#include "rarozoduz.h"
#include "rarozoduz_cxx.h"

#include <climits>
#include <cstdlib>
#include <dlfcn.h>
#include <new>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Never destroyed, so that table readers running at process exit stay safe.
std::string &gSetting = *new std::string;  // from UTL_TABLES_SET_DIR
bool gHasSetting = false;
std::string &gResolved = *new std::string;  // the directory in use, found once
bool gIsResolved = false;
std::string &gSpec = *new std::string;      // the last UTL_TABLES_FILESPEC result
std::string &gExpanded = *new std::string;  // the last UTL_FILE_FEXPAND result

bool isDirectory(const char *path) {
  struct stat info;
  return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

// The directory this library was loaded from, symbolic links resolved;
// empty when the loader cannot say.
std::string libraryDirectory() {
  Dl_info info;
  if (dladdr(reinterpret_cast<void *>(&UTL_TABLES_DIR), &info) == 0 || info.dli_fname == nullptr) return std::string();
  char path[PATH_MAX];
  if (realpath(info.dli_fname, path) == nullptr) return std::string();
  std::string directory = path;
  size_t slash = directory.rfind('/');
  return slash == std::string::npos ? std::string() : directory.substr(0, slash);
}

bool sameDirectory(const std::string &a, const char *b) {
  char path[PATH_MAX];
  return realpath(b, path) != nullptr && a == path;
}

// Setting, then KPXCHEM_TABLES (read once), then the tables beside the
// library (KPX_TABLES_FROM_LIBRARY, the install layout's path from the
// library directory to the tables, so a moved install still finds its own).
// Only the library of the build tree, which has no installed tables beside
// it, falls back to the source tree's tables/. nullptr when none applies.
const char *resolve() {
  if (gHasSetting) return gSetting.c_str();
  if (!gIsResolved) {
    gResolved.clear();
    const char *env = std::getenv("KPXCHEM_TABLES");
    if (env && *env) {
      gResolved = env;
    } else {
      std::string library = libraryDirectory();
      std::string beside = library.empty() ? std::string() : library + "/" + KPX_TABLES_FROM_LIBRARY;
      if (!beside.empty() && isDirectory(beside.c_str()))
        gResolved = beside;
      else if (!library.empty() && sameDirectory(library, KPX_BUILD_LIBRARY_DIR) && isDirectory(KPX_SOURCE_TABLES_DIR))
        gResolved = KPX_SOURCE_TABLES_DIR;
    }
    gIsResolved = true;
  }
  return gResolved.empty() ? nullptr : gResolved.c_str();
}

const char *noDirectory(const char *function) {
  UTL_ERROR_SET("UTL", "TABLES", "ERROR", "NO_TABLES_DIRECTORY", function);
  return nullptr;
}

std::string homeDirectory() {
  const char *home = std::getenv("HOME");
  if (home && *home) return home;
  struct passwd entry;
  struct passwd *found = nullptr;
  char buffer[4096];
  if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir) return found->pw_dir;
  return std::string();
}

}  // namespace

extern "C" {

void UTL_TABLES_SET_DIR(const char *directory) {
  if (directory && *directory && utlTryAlloc([&] { gSetting = directory; })) {
    gHasSetting = true;
    return;
  }
  gSetting.clear();
  gHasSetting = false;
  gIsResolved = false;  // the next lookup looks at the environment again
}

const char *UTL_TABLES_DIR(void) {
  return utlGuardAlloc("UTL_TABLES_DIR", nullptr, [] {
    const char *directory = resolve();
    return directory ? directory : noDirectory("UTL_TABLES_DIR");
  });
}

const char *UTL_TABLES_FILESPEC(const char *name) {
  if (!name || !*name) {
    UTL_ERROR_SET("UTL", "TABLES", "ERROR", "INVALID_FILE_NAME", "UTL_TABLES_FILESPEC");
    return nullptr;
  }
  return utlGuardAlloc("UTL_TABLES_FILESPEC", nullptr, [&] {
    const char *directory = resolve();
    if (!directory) return noDirectory("UTL_TABLES_FILESPEC");
    gSpec = directory;
    if (!gSpec.empty() && gSpec.back() != '/') gSpec += '/';
    gSpec += name;
    return gSpec.c_str();
  });
}

const char *UTL_FILE_FEXPAND(const char *name) {
  if (!name) return nullptr;
  return utlGuardAlloc("UTL_FILE_FEXPAND", nullptr, [&] {
    if (name[0] == '~' && name[1] == '/') {
      std::string home = homeDirectory();
      if (!home.empty()) {
        if (home.back() == '/') home.pop_back();
        gExpanded = home + (name + 1);
        return gExpanded.c_str();
      }
    }
    gExpanded = name;  // anything else stays as written
    return gExpanded.c_str();
  });
}

}  // extern "C"
