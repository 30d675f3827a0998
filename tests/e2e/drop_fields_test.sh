#!/usr/bin/env bash
# zephyr-drop's record commands as a sysop types them: field names in any case, the closest
# name for a mistyped one, `fields` listing every field with its offset, type and room, and
# `show` telling a file's kind from its size when its name does not.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_init "$@"
e2e_require_drop

"$DROP" fields doorinfo >"$WORK/fields.txt"
check $? "fields doorinfo runs"
grep -Eq '^UserName +0 +31  string +30 characters$' "$WORK/fields.txt" &&
  grep -Eq '^MinutesLeft +1317 +2  integer +-32768\.\.32767$' "$WORK/fields.txt" &&
  grep -Eq '^LocalLogon +1383 +1  boolean ' "$WORK/fields.txt" &&
  [ "$(grep -c . "$WORK/fields.txt")" = 45 ]
check $? "fields doorinfo lists all 43 fields with offset, bytes, type and room"
"$DROP" fields BBSCONFIG | grep -Eq '^ComputerTypeNames\[34\] +1776 +16  string +15 characters$'
check $? "fields bbsconfig (kind in any case) lists each computer-type name"
for kind in conference bbsdat; do
  "$DROP" fields "$kind" | grep -q '^FIELD '
  check $? "fields $kind runs"
done

"$DROP" make doorinfo "$WORK/case.da" username=Jane MINUTESLEFT=5 localLogon=1 &&
  [ "$("$DROP" show "$WORK/case.da" doorinfo | grep -E '^(UserName|MinutesLeft|LocalLogon)=' | tr '\n' ' ')" = \
    "UserName=Jane MinutesLeft=5 LocalLogon=1 " ]
check $? "make takes field names in any case"

# typo NAME CLOSEST: the unknown field is refused with the closest name suggested.
typo() {
  "$DROP" make doorinfo "$WORK/typo.da" "$1=1" 2>"$WORK/typo.err"
  local code=$?
  [ "$code" = 2 ] && [ ! -e "$WORK/typo.da" ] && grep -qF "no field named \"$1\"; did you mean $2?" "$WORK/typo.err"
  check $? "make $1=1: exit 2, \"did you mean $2?\" ($(head -1 "$WORK/typo.err"))"
}
typo UserNmae UserName
typo Node NodeNumber
typo minutes_left MinutesLeft

# The kind from the size: a door-info record and a configuration under names of their own.
cp "$WORK/case.da" "$WORK/caller.bin"
"$DROP" make bbsconfig "$WORK/node.cfg" BoardName=Harbour
"$DROP" show "$WORK/caller.bin" >"$WORK/show.out" 2>"$WORK/show.err" &&
  grep -qx 'UserName=Jane' "$WORK/show.out" && grep -q 'read as doorinfo from its size (1704 bytes)' "$WORK/show.err"
check $? "show tells a door-info record by its size ($(head -1 "$WORK/show.err"))"
"$DROP" show "$WORK/node.cfg" 2>/dev/null | grep -qx 'BoardName=Harbour'
check $? "show tells a configuration record by its size"
head -c 1000 /dev/zero >"$WORK/odd.bin"
"$DROP" show "$WORK/odd.bin" >/dev/null 2>"$WORK/odd.err"
code=$?
[ "$code" = 1 ] && grep -q 'size (1000 bytes) fits no single kind; name the kind after it' "$WORK/odd.err"
check $? "show of a file no name or size tells: exit 1 and what to do ($(head -1 "$WORK/odd.err"))"

e2e_finish
