import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { OnlineHit, PickerAnswer } from "../api/types";
import { createPickerSearch, quoted, type PickerSearchState } from "./pickerSearch";

// A core that answers only when the test says so: each request waits in `asked` for its answer.
interface Asked {
  text: string;
  online: boolean;
  answer: (a: Partial<PickerAnswer>) => Promise<void>;
  fail: () => Promise<void>;
}

function heldCore() {
  const asked: Asked[] = [];
  const ask = (text: string, online: boolean) =>
    new Promise<PickerAnswer>((resolve, reject) => {
      asked.push({
        text,
        online,
        answer: async (a) => {
          resolve(plan(text, a));
          await Promise.resolve();
        },
        fail: async () => {
          reject(new Error("offline"));
          await Promise.resolve();
        },
      });
    });
  return { asked, ask };
}

function plan(text: string, a: Partial<PickerAnswer> = {}): PickerAnswer {
  return {
    text,
    kind: "name",
    matches: [],
    catalog: [],
    isin: null,
    lookAlike: false,
    searchable: true,
    online: true,
    source: { id: "yahoo", label: "Yahoo Finance", lookupUrl: null },
    typeLabels: [],
    onlineHits: null,
    ...a,
  };
}

const hit = (symbol: string): OnlineHit => ({ symbol, name: symbol, exchange: "", type: "EQUITY", label: "Acción", detail: symbol });

describe("the picker's online search", () => {
  let states: PickerSearchState[];
  const last = () => states[states.length - 1]!;
  beforeEach(() => {
    vi.useFakeTimers();
    states = [];
  });
  afterEach(() => vi.useRealTimers());

  it("runs once, 450 ms after the last keystroke", async () => {
    const core = heldCore();
    const search = createPickerSearch(core.ask, (s) => states.push(s));
    for (const text of ["va", "van", "vang"]) {
      search.setText(text);
      await core.asked[core.asked.length - 1]!.answer({});
      vi.advanceTimersByTime(300);
    }
    expect(core.asked.filter((a) => a.online)).toEqual([]);
    expect(last().online.status).toBe("waiting");
    vi.advanceTimersByTime(149);
    expect(core.asked.filter((a) => a.online)).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(core.asked.filter((a) => a.online).map((a) => a.text)).toEqual(["vang"]);
    expect(last().online.status).toBe("running");
    await core.asked[core.asked.length - 1]!.answer({ onlineHits: [hit("VWRL.AS")] });
    expect(last().online).toEqual({ status: "done", hits: [hit("VWRL.AS")] });
  });

  it("waits for a slow plan before searching, and never searches when the plan says no", async () => {
    const core = heldCore();
    const search = createPickerSearch(core.ask, (s) => states.push(s));
    search.setText("IE00B03HCZ62");
    vi.advanceTimersByTime(1000);
    expect(core.asked.filter((a) => a.online)).toEqual([]);
    await core.asked[0]!.answer({ online: false, isin: { notice: "check-digit", length: 12 } });
    vi.advanceTimersByTime(1000);
    expect(core.asked.filter((a) => a.online)).toEqual([]);
    expect(last().online.status).toBe("idle");

    search.setText("apple");
    vi.advanceTimersByTime(ONE_REST);
    await core.asked[1]!.answer({});
    // The text had rested before its plan came: the search starts with the plan.
    expect(core.asked.map((a) => [a.text, a.online])).toEqual([
      ["IE00B03HCZ62", false],
      ["apple", false],
      ["apple", true],
    ]);
  });

  it("drops answers for a text that is no longer current", async () => {
    const core = heldCore();
    const search = createPickerSearch(core.ask, (s) => states.push(s));
    search.setText("sant");
    await core.asked[0]!.answer({});
    vi.advanceTimersByTime(ONE_REST);
    const slowOnline = core.asked[1]!;
    expect(slowOnline).toMatchObject({ text: "sant", online: true });

    // A newer text is typed while the old plan and the old search are still out.
    search.setText("santander");
    const newPlan = core.asked[2]!;
    search.setText("san");
    const newestPlan = core.asked[3]!;
    await newestPlan.answer({ online: false, matches: [0] });
    await newPlan.answer({ matches: [4] });
    await slowOnline.answer({ onlineHits: [hit("SAN.MC")] });
    expect(last().text).toBe("san");
    expect(last().plan?.text).toBe("san");
    expect(last().plan?.matches).toEqual([0]);
    expect(last().online.status).toBe("idle");
    // The newest text rests without a search: its plan says no.
    vi.advanceTimersByTime(ONE_REST);
    expect(core.asked.filter((a) => a.online).length).toBe(1);
  });

  it("a failed search can be retried at once, and the footer can search before the rest", async () => {
    const core = heldCore();
    const search = createPickerSearch(core.ask, (s) => states.push(s));
    search.setText("acme");
    // The local entries match: no automatic search, but the footer may still ask.
    await core.asked[0]!.answer({ online: false, matches: [1] });
    search.searchNow();
    expect(core.asked[1]).toMatchObject({ text: "acme", online: true });
    search.searchNow();
    expect(core.asked.length).toBe(2);
    await core.asked[1]!.fail();
    expect(last().online.status).toBe("failed");
    expect(last().plan?.matches).toEqual([1]);
    search.searchNow();
    await core.asked[2]!.answer({ matches: [1], onlineHits: [] });
    expect(last().online).toEqual({ status: "done", hits: [] });
  });

  it("a source that does not search is never asked, not even from the footer", async () => {
    const core = heldCore();
    const search = createPickerSearch(core.ask, (s) => states.push(s));
    search.setText("vanguard");
    await core.asked[0]!.answer({ searchable: false, online: false });
    vi.advanceTimersByTime(ONE_REST);
    search.searchNow();
    expect(core.asked.length).toBe(1);
  });

  it("planning again for new local entries keeps the search made and the newest plan", async () => {
    const core = heldCore();
    const search = createPickerSearch(core.ask, (s) => states.push(s));
    search.setText("zorb");
    await core.asked[0]!.answer({});
    vi.advanceTimersByTime(ONE_REST);
    const running = core.asked[1]!;
    expect(running.online).toBe(true);
    search.refresh();
    await core.asked[2]!.answer({ matches: [3] });
    expect(last().online.status).toBe("running");
    await running.answer({ matches: [3], onlineHits: [hit("ZRB.DE")] });
    expect(last().online).toEqual({ status: "done", hits: [hit("ZRB.DE")] });
    search.refresh();
    const older = core.asked[3]!;
    search.refresh();
    await core.asked[4]!.answer({ matches: [3, 5] });
    await older.answer({ matches: [] });
    vi.advanceTimersByTime(ONE_REST * 2);
    expect(last().plan?.matches).toEqual([3, 5]);
    expect(last().online).toEqual({ status: "done", hits: [hit("ZRB.DE")] });
    expect(core.asked.filter((a) => a.online).length).toBe(1);
  });

  it("a plan that fails keeps the last one shown and says so until the next text plans", async () => {
    const core = heldCore();
    const search = createPickerSearch(core.ask, (s) => states.push(s));
    search.setText("ac");
    await core.asked[0]!.answer({ online: false, matches: [2] });
    search.setText("acm");
    await core.asked[1]!.fail();
    vi.advanceTimersByTime(ONE_REST);
    expect(last()).toMatchObject({ text: "acm", current: false, planFailed: true, online: { status: "idle" } });
    expect(last().plan?.matches).toEqual([2]);
    search.setText("acme");
    await core.asked[2]!.answer({ online: false });
    expect(last()).toMatchObject({ current: true, planFailed: false });
    expect(core.asked.filter((a) => a.online)).toEqual([]);
  });

  it("nothing is reported after dispose", async () => {
    const core = heldCore();
    const search = createPickerSearch(core.ask, (s) => states.push(s));
    search.setText("apple");
    const before = states.length;
    search.dispose();
    await core.asked[0]!.answer({});
    vi.advanceTimersByTime(ONE_REST);
    expect(states.length).toBe(before);
    expect(core.asked.length).toBe(1);
  });
});

const ONE_REST = 450;

describe("the footer's quote of the text", () => {
  it.each([
    ["short text as typed, trimmed", "  vanguard ", "vanguard"],
    ["24 characters stay whole", "abcdefghijklmnopqrstuvwx", "abcdefghijklmnopqrstuvwx"],
    ["the 25th is cut", "abcdefghijklmnopqrstuvwxy", "abcdefghijklmnopqrstuvwx…"],
    ["accented letters count as one", "ñ".repeat(25), `${"ñ".repeat(24)}…`],
  ])("%s", (_name, text, shown) => {
    expect(quoted(text)).toBe(shown);
  });
});
