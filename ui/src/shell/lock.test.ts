import { describe, expect, it } from "vitest";
import { asOfChoice, onceEnd } from "./AsOf";
import { isLockShortcut, lockOnFocus } from "./LockGate";
import { recordFault, faultLog } from "./faultLog";

describe("lock triggers", () => {
  it.each([
    ["59 seconds away", 59_000, false],
    ["61 seconds away", 61_000, true],
  ])("%s", (_name, away, locks) => {
    expect(lockOnFocus(1_000_000, 1_000_000 + away)).toBe(locks);
  });
  it("no remembered blur never locks", () => {
    expect(lockOnFocus(0, 10_000_000)).toBe(false);
  });
  it.each([
    ["Control-L off macOS", { key: "l", ctrlKey: true, metaKey: false, shiftKey: false, altKey: false }, false, true],
    ["Control-Shift-L", { key: "L", ctrlKey: true, metaKey: false, shiftKey: true, altKey: false }, false, false],
    ["Control-L on macOS is the menu's", { key: "l", ctrlKey: true, metaKey: false, shiftKey: false, altKey: false }, true, false],
  ])("%s", (_name, e, mac, expected) => {
    expect(isLockShortcut(e, mac)).toBe(expected);
  });
});

describe("small shell state", () => {
  it("a recalculation's end counts once", () => {
    let n = 1;
    const end = onceEnd(() => n--);
    end();
    end();
    expect(n).toBe(0);
  });
  it.each([
    ["an earlier day", "2024-03-31", "2024-03-31"],
    ["today itself", "2024-06-14", "2024-06-14"],
    ["a day after today is today", "2024-06-15", null],
    ["cleared", null, null],
    ["not a date", "31/03/2024", null],
  ])("as-of choice: %s", (_name, chosen, expected) => {
    expect(asOfChoice(chosen, "2024-06-14")).toBe(expected);
  });
  it("the fault log keeps three, newest first, 600 characters each", () => {
    for (const m of ["a", "b", "c", "d"]) recordFault(m);
    recordFault("x".repeat(700));
    const log = faultLog();
    expect(log.map((f) => f.message.slice(0, 1))).toEqual(["x", "d", "c"]);
    expect(log[0]!.message).toHaveLength(600);
  });
});
