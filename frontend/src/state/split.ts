// The split between the editor and the results: the editor's share of the
// height, kept so that both panes stay usable however far the divider is
// dragged or the window shrinks.

export const MIN_PANE_PIXELS = 80;

// The editor's share for a divider at `offset` pixels from the top of a
// container `height` pixels tall.
export function splitShare(offset: number, height: number, minPane = MIN_PANE_PIXELS): number {
  if (!Number.isFinite(offset) || !Number.isFinite(height) || height <= 0) return 0.5;
  if (height <= 2 * minPane) return 0.5;
  const clamped = Math.min(Math.max(offset, minPane), height - minPane);
  return clamped / height;
}

// A share read back from storage or a keyboard step: kept inside (0.1, 0.9).
export function clampShare(share: number): number {
  if (!Number.isFinite(share)) return 0.5;
  return Math.min(Math.max(share, 0.1), 0.9);
}
