// Everything a door uses from the kit, in one include: the platform start for main,
// DoorStart and DoorState, the writer with its colour and macro codes, screen files, key
// input and the wait loop, the status bar, the host BBS records' fields, the exit path,
// the DOS shell, the DOS files with their sharing modes and the sysop's log.
#pragma once

#include "kit/console/door_shell.h"
#include "kit/console/status_bar.h"
#include "kit/core/door_main.h"
#include "kit/core/door_start.h"
#include "kit/core/door_state.h"
#include "kit/core/records.h"
#include "kit/core/termination.h"
#include "kit/input/key_input.h"
#include "kit/output/colour_codes.h"
#include "kit/output/macros.h"
#include "kit/output/screen_file.h"
#include "kit/output/writer.h"
#include "platform/dos/files.h"
#include "platform/dos/program.h"
#include "platform/machine/log.h"
