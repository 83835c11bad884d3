// One set of listeners shared by the whole interface: raised after writes, imports, price
// refreshes that changed prices and synchronisation merges, so that every open screen reloads.

type Listener = () => void;
const listeners = new Set<Listener>();

export function subscribe(listener: Listener): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

export function notifyDataChanged(): void {
  for (const l of [...listeners]) l();
}
