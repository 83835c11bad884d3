// The frame of a screen that is not part of this build yet: its title and a short note.
import { usePrefs } from "../shell/Prefs";

export function LaterScreen({ title }: { title: string }) {
  const { t } = usePrefs();
  return (
    <div className="screen">
      <header className="screen-header">
        <h1>{t(title)}</h1>
      </header>
      <div className="card empty">
        <p className="muted">{t("Esta pantalla llegará en una próxima versión.")}</p>
      </div>
    </div>
  );
}
