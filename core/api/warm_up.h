// The warm-up after a start: on a background thread, one piece at a time under the core lock,
// it reads what the first screens read — the local user's wallets, transactions and settings
// into the database layer's read memos, the ticker names and types, and the price series (dates,
// closes, month-end closes) of every ticker the user's transactions name into the engine's
// memo — so that the first request after a start finds them read. Requests go first: a piece
// begins only when no thread is waiting for the core lock, and a request that comes first reads
// what it needs itself (the warm-up then finds it memoised). It reads only through the memoised
// reads, keeps nothing of its own, and a write meanwhile drops the memos as it always does.
#pragma once

namespace corvena::api {

// Starts the warm-up of the started Local API in the current context; nothing when one is
// running. It stops by itself when the database closes or another context becomes current.
void startWarmUp();
// Blocks until the warm-up started last has finished (at once when none was started). For
// tests and benchmarks.
void waitWarmUp();
// Stops the running warm-up and waits for its thread. REQUIRES: the caller does not hold the
// core lock.
void stopWarmUp();

}  // namespace corvena::api
