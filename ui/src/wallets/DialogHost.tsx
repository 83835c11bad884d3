// Opens the new-wallet and add-transaction dialogs wherever they are asked for (the home screen
// and the shell dispatch "corvena:new-wallet" and "corvena:add-transaction" on the window).
import { useEffect, useState } from "react";
import { TxDialog } from "./TxDialog";
import { WalletDialog } from "./WalletDialog";

export function DialogHost() {
  const [open, setOpen] = useState<{ kind: "wallet" } | { kind: "tx"; walletId?: string } | null>(null);
  useEffect(() => {
    const wallet = () => setOpen({ kind: "wallet" });
    const tx = (e: Event) => setOpen({ kind: "tx", walletId: (e as CustomEvent<{ walletId?: string } | null>).detail?.walletId });
    window.addEventListener("corvena:new-wallet", wallet);
    window.addEventListener("corvena:add-transaction", tx);
    return () => {
      window.removeEventListener("corvena:new-wallet", wallet);
      window.removeEventListener("corvena:add-transaction", tx);
    };
  }, []);
  if (!open) return null;
  if (open.kind === "wallet") return <WalletDialog onClose={() => setOpen(null)} />;
  return <TxDialog walletId={open.walletId} onClose={() => setOpen(null)} />;
}
