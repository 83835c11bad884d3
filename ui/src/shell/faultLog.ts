// The last three errors of the running interface, newest first; fault reports carry them.

export interface Fault {
  when: string;
  message: string;
}

const MAX = 3;
const MAX_MESSAGE = 600;
let faults: Fault[] = [];

export function recordFault(message: string, when: Date = new Date()): void {
  faults = [{ when: when.toISOString(), message: message.slice(0, MAX_MESSAGE) }, ...faults].slice(0, MAX);
}

export function faultLog(): Fault[] {
  return [...faults];
}

export function installFaultLog(win: Window = window): void {
  win.addEventListener("error", (e) => {
    recordFault(`${e.message} (${e.filename}:${e.lineno})`);
  });
  win.addEventListener("unhandledrejection", (e) => {
    const reason = e.reason instanceof Error ? e.reason.message : String(e.reason);
    recordFault(`Promesa rechazada: ${reason}`);
  });
}
