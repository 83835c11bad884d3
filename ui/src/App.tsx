// The interface from the outside in: start-up error screen, lock gate, preferences (theme and
// language), current user, notices, money, as-of date, then the router.
import { BrowserRouter, Navigate, Route, Routes, useLocation } from "react-router";
import { AsOfProvider } from "./shell/AsOf";
import { ErrorScreen } from "./shell/ErrorScreen";
import { Frame } from "./shell/Frame";
import { LockGate } from "./shell/LockGate";
import { MoneyProvider } from "./shell/Money";
import { resolveRoute } from "./shell/navigation";
import { PrefsProvider } from "./shell/Prefs";
import { ToastsProvider } from "./shell/Toasts";
import { UserProvider } from "./shell/User";
import { Home } from "./screens/Home";
import { LaterScreen } from "./screens/LaterScreen";
import { DialogHost } from "./wallets/DialogHost";
import { TxPage } from "./wallets/TxPage";
import { WalletPage } from "./wallets/WalletPage";
import { WalletsList } from "./wallets/WalletsList";

function Redirect() {
  const { pathname } = useLocation();
  return <Navigate to={resolveRoute(pathname)} replace />;
}

export function App() {
  return (
    <ErrorScreen>
      <LockGate>
        <PrefsProvider>
          <UserProvider>
            <ToastsProvider>
              <MoneyProvider>
                <AsOfProvider>
                  <BrowserRouter>
                    <Routes>
                      <Route element={<Frame />}>
                        <Route index element={<Home />} />
                        <Route path="wallets" element={<WalletsList />} />
                        <Route path="wallet/:id" element={<WalletPage />} />
                        <Route path="wallet/:id/tx/:txId" element={<TxPage />} />
                        <Route path="analysis" element={<LaterScreen title="Análisis" />} />
                        <Route path="explorer" element={<LaterScreen title="Explorador" />} />
                        <Route path="withdrawals" element={<LaterScreen title="Reintegros" />} />
                        <Route path="settings" element={<LaterScreen title="Configuración" />} />
                        <Route path="*" element={<Redirect />} />
                      </Route>
                    </Routes>
                    <DialogHost />
                  </BrowserRouter>
                </AsOfProvider>
              </MoneyProvider>
            </ToastsProvider>
          </UserProvider>
        </PrefsProvider>
      </LockGate>
    </ErrorScreen>
  );
}
