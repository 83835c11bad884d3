// The position basis a transfer carries out of a wallet, under the name the wallet routes use.
// The rule itself (basis, checks and leg amounts) is the engine's: core/engine/transfers.h.
#pragma once

#include "core/engine/transfers.h"

namespace corvena::api {

using engine::TransferBasis;
using engine::transferBasis;

}  // namespace corvena::api
