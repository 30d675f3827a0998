// The kit's copy of the environment: made at the first EnvSet from the process
// environment, changed by EnvSet and handed to the shell's children; lookups in it.
#pragma once
#include <cstdint>

#include "base/str255.h"
#include "kit/shell/heap_string.h"

// Heap array of EnvCount heap strings NAME=value; nullptr until the first EnvSet. An
// entry may be nullptr (removed, or its allocation failed).
extern HeapString* EnvTable;
extern uint16_t EnvCount;

// The value of Name, or empty.
Str255 EnvGet(const Str255& name);
// Entry NAME=value: adds, replaces or (with an empty value) removes NAME in EnvTable.
void EnvSet(const Str255& entry);
// Builds EnvTable from the process environment (nothing when the heap is full).
void EnvLoad();
// The DOS shell unit's start: no EnvTable, no command processor known (what a previous
// start made is freed).
void ShellUnitStart();
