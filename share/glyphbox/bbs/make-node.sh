#!/usr/bin/env bash
# Regenerates the sample node 1 of a host BBS directory with zephyr-drop: the caller's
# door-info record HRBDOOR.DA1 (a local logon with 60 minutes left), the node's
# configuration HARBOR.CF1, the conference list CONFER.CFG and the call counters BBS.DAT.
#
#   share/glyphbox/bbs/make-node.sh [ZEPHYR_DROP [DIR]]
#
# ZEPHYR_DROP defaults to build/bin/zephyr-drop of the source tree, or zephyr-drop on the
# PATH when the script runs from an installed copy; DIR defaults to this script's folder.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../../.." && pwd)"
drop="${1:-}"
if [ -z "$drop" ]; then
  drop="$root/build/bin/zephyr-drop"
  [ -x "$drop" ] || drop=zephyr-drop
fi
dir="${2:-$here}"
mkdir -p "$dir"

"$drop" make doorinfo "$dir/HRBDOOR.DA1" \
  'UserName=Jane Doe' 'UserLocation=Harbour Town, Sealand' 'PhoneNumber=555-0142' \
  'LastCallTime=21:14' 'LastCallDate=03-04-96' 'FirstCallDate=11-02-94' 'BirthDate=07-19-71' \
  MsgsPosted=42 MsgsReceived=57 SecurityLevel=110 LastConference=2 TotalCalls=311 \
  UploadCount=12 DownloadCount=48 Ratio=4 RatioType=0 ScreenLength=24 ComputerType=1 \
  TimePerDay=90 DailyDownloadBytes=2048000 UploadBytes=5242880 DownloadBytes=20971520 \
  'Comment=Sample caller of the GlyphBox demo node' TopUploadCps=1650 TopDownloadCps=1700 \
  ByteCredits=100000 FileCredits=5 ComPortNumber=1 BaudRate=14400 LockedRate=38400 \
  Conference=2 NodeNumber=1 MinutesLeft=60 AnsiGraphics=1 LocalLogon=1 CommDriver=0

"$drop" make bbsconfig "$dir/HARBOR.CF1" \
  'BoardName=Harbour Lights BBS' 'SysopName=Sam Sysop' 'BbsLocation=Harbour Town, Sealand' \
  'ComputerTypeNames[0]=IBM PC/XT' 'ComputerTypeNames[1]=IBM PC/AT' 'ComputerTypeNames[2]=Amiga' \
  'ColourStrings1=\x1B[0;37m' 'ColourStrings2=\x1B[1;34m' 'ColourStrings3=\x1B[1;37m' \
  'ColourStrings4=\x1B[0;34m' 'ChatSysopColour=\x1B[1;33m' 'ChatUserColour=\x1B[1;36m'

"$drop" make conference "$dir/CONFER.CFG" \
  'ConferenceName=Main Board' 'ConferenceName=Art Gallery' 'ConferenceName=Chatter'

"$drop" make bbsdat "$dir/BBS.DAT" TotalCallsAll=1234 CallsToday=17
