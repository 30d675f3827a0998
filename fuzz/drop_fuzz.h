#pragma once
// The body shared by the drop-file fuzz targets: any bytes as a drop file of one format.
// A file either fails with a message naming the file, or gives records whose strings fit
// their rooms, a node the records can hold, and a handle only where the line may have one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "kit/core/record_tables.h"
#include "tools/drop/drop_file.h"

inline void FuzzDropFile(DropFormat format, const char* name, const uint8_t* data, size_t size) {
  if (size > kDropFileMaxBytes) return;
  DropOptions options;
  options.fileName = name;
  options.doorNode = size > 0 ? data[0] % 11 - 1 : -1;  // -1 (not given) or 0..9
  options.alias = size > 1 && (data[1] & 1) != 0;
  DropCall call;
  std::string error;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!ParseDropFile(format, text, options, call, error)) {
    if (error.rfind(std::string(name) + " line ", 0) != 0) std::abort();  // names file and line
    return;
  }
  for (const auto& [kind, image] : {std::pair{HostFileKind::DoorInfo, call.doorInfo.data()},
                                    std::pair{HostFileKind::BbsConfig, call.bbsConfig.data()}}) {
    for (const rec::Field& f : LayoutOf(kind).fields)
      if (f.type == rec::FieldType::String && image[f.offset] > f.size - 1) std::abort();
  }
  if (call.bbsNode < 0 || call.bbsNode > 255) std::abort();
  if (rec::GetUnsigned(call.doorInfo.data(), DoorInfoField::NodeNumber) !=
      static_cast<uint32_t>(call.bbsNode))
    std::abort();
  const bool handled = call.line == DropLine::Serial || call.line == DropLine::Telnet;
  if (!handled && call.handle != -1) std::abort();  // -1 too where the BBS passes none
  if (call.handle < -1) std::abort();
  if (call.line == DropLine::Com && (call.comPort < 1 || call.comPort > 8)) std::abort();
  const bool local = rec::GetUnsigned(call.doorInfo.data(), DoorInfoField::LocalLogon) != 0;
  if (local != (call.line == DropLine::Local)) std::abort();
}
