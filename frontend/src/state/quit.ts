// What happens when the shell holds a quit back ("request-application-quit"):
//
//   requested --no reason--> flush the tabs -> close_application -> (the
//                            application ends)
//                            refused: the sheet opens with the refusal
//   requested --reasons--> the sheet opens, listing them
//   sheet --Cancel--> closed, the application runs on
//   sheet --Quit--> cancel running SQL (waits for the runs to end) -> flush
//                   the tabs -> close_application
//                   refused: the sheet stays, with the refusal as the back
//                   end words it
//
// A request while the sheet is open or a quit is under way changes nothing.
import { errorText } from "../bridge/errors";

export type QuitSheet =
  | { open: false }
  | { open: true; reasons: string[]; busy: boolean; error: string | null };

export interface QuitSteps {
  reasons(): string[];
  // Saves the tabs; never rejects.
  flush(): Promise<void>;
  // Cancels running SQL and waits for the runs to end; never rejects.
  cancelRuns(): Promise<void>;
  close(): Promise<unknown>;
}

export interface QuitFlow {
  get(): QuitSheet;
  subscribe(listener: () => void): () => void;
  requested(): Promise<void>;
  confirm(): Promise<void>;
  cancel(): void;
}

const CLOSED: QuitSheet = { open: false };

export function createQuitFlow(steps: QuitSteps): QuitFlow {
  let sheet: QuitSheet = CLOSED;
  // A quit without the sheet is under way.
  let quitting = false;
  const listeners = new Set<() => void>();

  function set(next: QuitSheet) {
    sheet = next;
    for (const listener of [...listeners]) listener();
  }

  async function requested() {
    if (sheet.open || quitting) return;
    quitting = true;
    try {
      await steps.flush();
      const reasons = steps.reasons();
      if (reasons.length > 0) {
        set({ open: true, reasons, busy: false, error: null });
        return;
      }
      try {
        await steps.close();
      } catch (error) {
        set({ open: true, reasons: steps.reasons(), busy: false, error: errorText(error) });
      }
    } finally {
      quitting = false;
    }
  }

  async function confirm() {
    if (!sheet.open || sheet.busy) return;
    set({ ...sheet, busy: true, error: null });
    await steps.cancelRuns();
    await steps.flush();
    try {
      await steps.close();
      // The application ends; the sheet stays busy until it does.
    } catch (error) {
      if (sheet.open) set({ open: true, reasons: steps.reasons(), busy: false, error: errorText(error) });
    }
  }

  function cancel() {
    if (sheet.open && !sheet.busy) set(CLOSED);
  }

  return {
    get: () => sheet,
    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
    requested,
    confirm,
    cancel,
  };
}
