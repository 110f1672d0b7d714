#!/usr/bin/env bash
# The example client's reports: physical line numbers and joined lines,
# blank lines, NUL bytes, the SMILES hint, the error window of a long line,
# -v, every option in --help, and an input that cannot be read.
#
#   check_client.sh <kpx_client>
set -euo pipefail
client=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
expect_line() {  # output, exact line wanted, what
  grep -qxF -- "$2" <<<"$1" || fail "$3: no line '$2' in:"$'\n'"$1"
}

printf 'CCO\n\nCC\\\nO\nc1ccccc1\nC[NH4+]\nC[charge=x]\nCCCl\\\n' >"$work/lines.kpx"
out=$("$client" "$work/lines.kpx")
expect_line "$out" "   1  atoms   3  bonds   2  CCO" "plain line"
expect_line "$out" "   2  blank line" "blank line"
expect_line "$out" "   3-4 (joined)  atoms   3  bonds   2  CCO" "joined lines"
expect_line "$out" "   5  syntax error: Atom names must start with a capital letter" "physical number after a join"
[ "$(grep -c 'this looks like SMILES' <<<"$out")" -eq 2 ] || fail "SMILES hint not on lines 5 and 6 only:"$'\n'"$out"
expect_line "$out" "   7  syntax error: Expected an integer after the CHARGE= flag" "KPX error"
expect_line "$out" "   8 (ends in \\)  atoms   3  bonds   2  CCCl" "continuation at the end"

# A NUL byte is reported, and the lines after it are read.
out=$(printf 'C\0C\nCC\n' | "$client")
expect_line "$out" "   1  not read: the line holds a NUL byte" "NUL byte"
expect_line "$out" "   2  atoms   2  bonds   1  CC" "line after a NUL byte"

# A long bad line: the marked text is a window around the error.
long=$(head -c 100000 /dev/zero | tr '\0' 'C')
out=$(printf '%s1\n' "$long" | "$client")
expect_line "$out" "      ...$(head -c 40 /dev/zero | tr '\0' 'C')****Error****1" "error window"
[ "${#out}" -lt 1000 ] || fail "the long line was echoed whole (${#out} characters)"

# -v refuses an undefined Markush reference, which the default accepts.
expect_line "$(echo CG9 | "$client")" "   1  atoms   2  bonds   1  CG9" "undefined reference accepted"
expect_line "$(echo CG9 | "$client" -v)" "   1  syntax error: kpx has 1 undefined markushes.  ( markush:G9 )" "-v"

# Every option is in --help; an unknown one is refused.
help=$("$client" --help)
for option in -v -w -c -s -h; do grep -q -- "^  $option" <<<"$help" || fail "--help lacks $option"; done
if "$client" -x </dev/null >/dev/null 2>&1; then fail "unknown option accepted"; fi
expect_line "$(echo CCO | "$client" -w -c -s)" "      smiles [O][C][C]" "-s output"

# A directory cannot be read: the system's reason, and a failure status.
if err=$("$client" "$work" 2>&1 >/dev/null); then fail "a directory read as input"; fi
grep -q "cannot read $work: Is a directory" <<<"$err" || fail "directory: $err"
if err=$("$client" "$work/missing" 2>&1 >/dev/null); then fail "a missing file read as input"; fi
grep -q "cannot open $work/missing: No such file or directory" <<<"$err" || fail "missing file: $err"
echo "client checked"
