// Screen file display with paging, the shared text-file driver and file tests.
#pragma once
#include <cstdint>

#include "base/str255.h"
#include "platform/dos/text_file.h"

void DoorDisplayFile(const Str255& name, bool paging);
void ShowTextFile(const Str255& name, bool paging);
bool FileExists(const Str255& name);
// The file DoorDisplayFile shows for `name`: the name itself, else name.ANS (only with
// `ansi`), else name.ASC; empty when none exists.
Str255 FindScreenFile(const Str255& name, bool ansi);
void SetShareMode(bool othersMayRead, bool othersMayWrite);
void AssignShared(platform::dos::TextFile& f, const Str255& name, bool othersMayRead,
                  bool othersMayWrite);
bool ResetWithRetry(platform::dos::TextFile& f);
int SharedOpen(platform::dos::TextFile& f);
