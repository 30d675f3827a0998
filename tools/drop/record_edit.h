// The record commands of zephyr-drop: make a host BBS file field by field, show one, list
// the fields of a kind. Field names are matched in any case; an unknown one is answered
// with the closest name.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "kit/core/record_tables.h"

// The field named `name` in any case; nullptr when there is none.
const rec::Field* FindField(const HostFileLayout& layout, std::string_view name);
// The field whose name is closest to `name` (fewest edits, in any case).
const rec::Field& ClosestField(const HostFileLayout& layout, std::string_view name);

//   make KIND FILE [FIELD=VALUE ...]
int MakeCommand(const std::vector<std::string>& args);
//   show FILE [KIND]
int ShowCommand(const std::vector<std::string>& args);
//   fields KIND
int FieldsCommand(const std::vector<std::string>& args);
