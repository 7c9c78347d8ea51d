// Build tool: turns the Huffman code listings in this folder into the tree
// arrays the decoder walks (si/HuffmanTableData.h describes the layout) and
// writes them as a C++ source. Any fault in a listing stops the build.
//
//   HuffmanTableGen out.cpp ATSC-A65-C4.txt ATSC-A65-C6.txt FREESAT.T1 FREESAT.T2

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int kContexts = 128;
// Four header bytes plus one two-byte offset per context make 260, matching kHuffmanHeaderSize.
constexpr int kHeaderSize = 4 + 2 * kContexts;
constexpr uint16_t kNoTree = 0xFFFF;
constexpr uint8_t kLeaf = 0x80;
constexpr uint8_t kUnset = 0xFF;  // a child not yet filled while building
constexpr uint8_t kEscapeContextIsRaw = 0x01;

// Per-table header values, written to bytes 2 and 3 of the output.
struct TableInfo {
  const char* name;
  uint8_t escape;
  uint8_t flags;
};

// In table-number order.
constexpr std::array<TableInfo, 4> kTables{{
    {"ATSC1", 0x1B, 0},
    {"ATSC2", 0x1B, 0},
    {"FreeSat1", 0x01, kEscapeContextIsRaw},
    {"FreeSat2", 0x01, kEscapeContextIsRaw},
}};

// Exits before the output file is opened, so a bad listing produces no new output.
[[noreturn]] void Fail(const std::string& where, const std::string& what) {
  std::cerr << where << ": " << what << "\n";
  std::exit(1);
}

// Maps a listing field to a byte value. START and STOP give 0, and ESCAPE gives 1. One printable
// ASCII character other than ':' gives itself, and 0x followed by two upper-case hex digits gives
// their value, so 0x1B gives 27. Anything else is rejected.
std::optional<int> Value(std::string_view f) {
  if (f == "START" || f == "STOP") return 0;
  if (f == "ESCAPE") return 1;
  if (f.size() == 1 && f[0] >= 0x20 && f[0] < 0x7F && f[0] != ':') return static_cast<uint8_t>(f[0]);
  if (f.size() == 4 && f.substr(0, 2) == "0x") {
    int v = 0;
    for (char c : f.substr(2)) {
      const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) return std::nullopt;
      v = v * 16 + d;
    }
    return v;
  }
  return std::nullopt;
}

// One context's tree: node n is the pair of bytes (child for bit 0, for bit 1).
using Tree = std::vector<std::array<uint8_t, 2>>;

// Walks the code's bits from node 0, creating inner nodes as needed, and stores the symbol with
// the leaf bit at the last bit. Node indices share a byte with the leaf bit, so they must stay
// below 0x80.
void Insert(Tree& tree, std::string_view bits, uint8_t symbol, const std::string& where) {
  if (bits.empty()) Fail(where, "empty code");
  if (tree.empty()) tree.push_back({kUnset, kUnset});
  size_t node = 0;
  for (size_t i = 0; i < bits.size(); ++i) {
    if (bits[i] != '0' && bits[i] != '1') Fail(where, "bad bit");
    uint8_t& child = tree[node][bits[i] - '0'];
    const bool last = i + 1 == bits.size();
    if (last) {
      // The last bit must land on an unfilled slot. A leaf there means a duplicate code; an inner
      // node means this code is a prefix of another.
      if (child != kUnset) Fail(where, "code is not prefix-free");
      child = kLeaf | symbol;
      return;
    }
    if (child == kUnset) {
      if (tree.size() >= 0x80) Fail(where, "tree has more than 128 nodes");
      child = static_cast<uint8_t>(tree.size());
      node = child;
      tree.push_back({kUnset, kUnset});  // child is dangling from here on
    } else if (child & kLeaf) {
      Fail(where, "code is not prefix-free");
    } else {
      node = child;
    }
  }
}

// Reads one listing and lays out its trees behind the header; contexts without codes get kNoTree
// as their offset.
std::vector<uint8_t> Build(const std::string& path, const TableInfo& info) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail(path, "cannot open");
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string text = ss.str();

  std::array<Tree, kContexts> trees;
  size_t lineNo = 0;
  // A final newline yields no empty last line. A blank line, or a carriage return before the
  // newline, fails the field check below.
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string_view line(text.data() + start, end - start);
    start = end + 1;
    const std::string where = path + ":" + std::to_string(++lineNo);
    std::vector<std::string_view> fields;
    // Running up to p == line.size() keeps the empty field after a trailing colon, so A:01:B:
    // splits into A, 01, B and an empty fourth field.
    for (size_t p = 0; p <= line.size();) {
      size_t q = line.find(':', p);
      if (q == std::string_view::npos) q = line.size();
      fields.push_back(line.substr(p, q - p));
      p = q + 1;
    }
    if (fields.size() != 4 || !fields[3].empty()) Fail(where, "expected context:bits:symbol:");
    const auto context = Value(fields[0]);
    const auto symbol = Value(fields[2]);
    if (!context || *context >= kContexts) Fail(where, "bad context");
    // 0x7F would be stored as kLeaf | 0x7F == kUnset and vanish from the tree.
    if (!symbol || *symbol >= 0x7F) Fail(where, "bad symbol");
    Insert(trees[*context], fields[1], static_cast<uint8_t>(*symbol), where);
  }

  std::vector<uint8_t> out(kHeaderSize);
  out[0] = 0;  // START
  out[1] = 0;  // STOP
  out[2] = info.escape;
  out[3] = info.flags;
  for (int c = 0; c < kContexts; ++c) {
    uint16_t offset = kNoTree;
    if (!trees[c].empty()) {
      // Offsets count from byte 260, so each tree's offset is the number of tree bytes written
      // before it. Its node indices stay relative to its own node 0, which is how the decoder adds
      // them.
      offset = static_cast<uint16_t>(out.size() - kHeaderSize);
      for (const auto& node : trees[c]) {
        // An unset child would leave a bit path that has no code.
        if (node[0] == kUnset || node[1] == kUnset) Fail(path, "context " + std::to_string(c) + " is not complete");
        out.push_back(node[0]);
        out.push_back(node[1]);
      }
    }
    out[4 + 2 * c] = static_cast<uint8_t>(offset);
    out[5 + 2 * c] = static_cast<uint8_t>(offset >> 8);
  }
  // Keeps every real offset below kNoTree.
  if (out.size() - kHeaderSize >= kNoTree) Fail(path, "table too large");
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 + static_cast<int>(kTables.size())) {
    std::cerr << "usage: HuffmanTableGen out.cpp <4 listings in table order>\n";
    return 2;
  }
  std::ostringstream src;
  src << "// Generated by src/si/tables/HuffmanTableGen.cpp from the listings in\n"
         "// src/si/tables; edit those, not this file.\n\n"
         "#include \"si/HuffmanTableData.h\"\n\n"
         "namespace vantoro::si {\n\nnamespace {\n\n";
  for (size_t t = 0; t < kTables.size(); ++t) {
    // Listing t is built with kTables[t], so the order of the arguments decides which table is
    // which.
    const auto data = Build(argv[2 + t], kTables[t]);
    src << "constexpr uint8_t k" << kTables[t].name << "[" << data.size() << "] = {";
    for (size_t i = 0; i < data.size(); ++i) {
      if (i % 16 == 0) src << "\n   ";
      char buf[8];
      std::snprintf(buf, sizeof buf, " 0x%02X,", data[i]);
      src << buf;
    }
    src << "\n};\n\n";
  }
  src << "}  // namespace\n\n"
         "std::span<const uint8_t> HuffmanTableData(HuffmanTable table) {\n"
         "  switch (table) {\n";
  for (const auto& t : kTables) src << "    case HuffmanTable::" << t.name << ": return k" << t.name << ";\n";
  src << "  }\n  return {};\n}\n\n}  // namespace vantoro::si\n";

  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << src.str();
  if (!out.flush()) {
    std::cerr << argv[1] << ": cannot write\n";
    return 1;
  }
  return 0;
}
