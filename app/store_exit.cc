/*
 * Drains the current store under the core lock, held until the result is known; having no store
 * counts as saved.
 */
#include "app/store_exit.h"

#include <iostream>

#include "core/common/core_lock.h"
#include "core/db/db.h"

namespace corvena::app {

bool storeSaved() {
  CoreLock core;
  auto store = db::currentStore();
  if (!store) return true;
  if (Status saved = store->drain(); !saved.ok()) {
    std::cerr << "Corvena: los últimos cambios no se han podido guardar: " << saved.message() << "\n";
    return false;
  }
  return true;
}

}  // namespace corvena::app
