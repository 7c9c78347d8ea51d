#pragma once

// What a copy of the program does with its claim on a tuner in the table of
// running copies: the device list asks, the start-up's instance table keeps
// the claims.

namespace vantoro::core {

enum class ClaimOp { Query = 0, Set = 1, Add = 2, Remove = 3 };

}  // namespace vantoro::core
