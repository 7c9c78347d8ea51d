#include <cstring>
#include <vector>

#include "app/InstanceTable.h"
#include "fuzz/FuzzTarget.h"

// The shared table can be written by any process: whatever it holds, reading
// gives at most eight entries with texts inside their fields, and writing
// them back reads the same.
VANTORO_FUZZ_TARGET(instance_table)(const uint8_t* data, size_t size) {
  using vantoro::app::TInstanceTable;
  std::vector<uint8_t> block(TInstanceTable::kSize, 0);
  std::memcpy(block.data(), data, size < block.size() ? size : block.size());
  const auto table = TInstanceTable::Parse(block);
  if (table.entries.size() > TInstanceTable::kMaxEntries) __builtin_trap();
  std::vector<uint8_t> out(TInstanceTable::kSize);
  table.Serialize(out);
  if (!(TInstanceTable::Parse(out).entries == table.entries)) __builtin_trap();
  return 0;
}
