// The asset picker's requests over time: every text typed is planned at once by the core (local
// matches, catalogue hits, notices); the price source's online search runs once the text has
// rested for 450 ms and the plan allows it, or at once when asked. Whatever answers for a text
// that is no longer the current one is dropped, so a late answer never replaces a newer one.
import type { OnlineHit, PickerAnswer } from "../api/types";

export const ONLINE_DELAY_MS = 450;

// The text as the footer quotes it: 24 characters at most, then "…".
export function quoted(text: string): string {
  const chars = [...text.trim()];
  return chars.length > 24 ? `${chars.slice(0, 24).join("")}…` : chars.join("");
}

export type OnlineState =
  | { status: "idle" } // not due (or not allowed) for this text
  | { status: "waiting" } // due once the text rests
  | { status: "running" }
  | { status: "done"; hits: OnlineHit[] }
  | { status: "failed" };

export interface PickerSearchState {
  text: string;
  // The newest plan that answered; `plan.text` may trail `text` while a request is out.
  plan: PickerAnswer | null;
  // True while `plan` is the answer for `text`.
  current: boolean;
  // The core could not plan the current text (the field still takes it as typed).
  planFailed: boolean;
  online: OnlineState;
}

// `ask(text, online)`: the core's picker answer, with the online search when `online`.
export type PickerAsk = (text: string, online: boolean) => Promise<PickerAnswer>;

export interface PickerSearch {
  setText(text: string): void;
  // Plans the current text again (the local entries changed).
  refresh(): void;
  // Runs the online search for the current text now (the footer's "search" and "retry").
  searchNow(): void;
  state(): PickerSearchState;
  dispose(): void;
}

export function createPickerSearch(ask: PickerAsk, onChange: (state: PickerSearchState) => void, delayMs = ONLINE_DELAY_MS): PickerSearch {
  let state: PickerSearchState = { text: "", plan: null, current: false, planFailed: false, online: { status: "idle" } };
  // The current text's number: every answer carries the number of the text it was asked for.
  let gen = 0;
  // The newest plan request: an older plan of the same text is dropped as well.
  let planSeq = 0;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let rested = false; // the current text has not changed for `delayMs`
  let disposed = false;

  const emit = (next: Partial<PickerSearchState>) => {
    state = { ...state, ...next };
    if (!disposed) onChange(state);
  };
  const stopTimer = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };

  const runOnline = () => {
    const mine = gen;
    if (!state.plan?.searchable || !state.current || state.online.status === "running") return;
    stopTimer();
    emit({ online: { status: "running" } });
    ask(state.text, true).then(
      (answer) => {
        if (mine !== gen) return;
        emit({ plan: answer, online: { status: "done", hits: answer.onlineHits ?? [] } });
      },
      () => {
        if (mine !== gen) return;
        emit({ online: { status: "failed" } });
      },
    );
  };

  // The automatic search starts once both the plan for this text is in and the text has rested.
  const maybeRunOnline = () => {
    if (rested && state.current && state.plan?.online && state.online.status === "waiting") runOnline();
  };

  const plan = () => {
    const mine = gen;
    const seq = ++planSeq;
    ask(state.text, false).then(
      (answer) => {
        if (mine !== gen || seq !== planSeq) return;
        // Planned again for new local entries: a search already run or running for the text stands.
        const fresh = state.online.status === "idle" || state.online.status === "waiting";
        emit({ plan: answer, current: true, planFailed: false, ...(fresh ? { online: answer.online ? { status: "waiting" } : { status: "idle" } } : {}) });
        maybeRunOnline();
      },
      () => {
        // The plan could not be had: the field keeps working as a plain text field.
        if (mine !== gen || seq !== planSeq) return;
        emit({ current: false, planFailed: true });
      },
    );
  };

  return {
    setText(text: string) {
      if (disposed || (text === state.text && gen > 0)) return;
      gen++;
      stopTimer();
      rested = false;
      emit({ text, current: false, planFailed: false, online: { status: "idle" } });
      timer = setTimeout(() => {
        timer = null;
        rested = true;
        maybeRunOnline();
      }, delayMs);
      plan();
    },
    refresh() {
      if (!disposed && gen > 0) plan();
    },
    searchNow() {
      runOnline();
    },
    state: () => state,
    dispose() {
      disposed = true;
      gen++;
      stopTimer();
    },
  };
}
