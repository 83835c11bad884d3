// Failures of the Local API and of the transport as the interface sees them: the text to show
// (already translated for writes) and the stable code the core sent next to it. Screens decide by
// the code, never by the words.

// The codes the interface decides by. "network": the request or the download behind it reached
// no one; "unknown-symbol" and "no-history": the price source knows nothing of the ticker.
export type ErrorCode = "network" | "unknown-symbol" | "no-history" | "not-found" | "no-route";

export class ApiError extends Error {
  readonly code: string | null;
  readonly status: number | null;
  constructor(message: string, code: string | null, status: number | null) {
    super(message);
    this.name = "ApiError";
    this.code = code;
    this.status = status;
  }
}

// The code of any failure: the core's for an answer, "network" for a transport that failed.
export function errorCode(err: unknown): string | null {
  return err instanceof ApiError ? err.code : null;
}

export function hasCode(err: unknown, code: ErrorCode): boolean {
  return errorCode(err) === code;
}
