// Two panes stacked with a divider between them that the pointer drags and
// the arrow keys move. With `bottomHidden` the top pane takes the whole
// height; the bottom one stays mounted (hidden), so its state is kept.
import { useRef, useState, type ReactNode } from "react";
import { clampShare, splitShare } from "../state/split";

export function Split({ top, bottom, bottomHidden = false }: { top: ReactNode; bottom: ReactNode; bottomHidden?: boolean }) {
  const container = useRef<HTMLDivElement>(null);
  const [share, setShare] = useState(0.6);

  const onPointerDown = (event: React.PointerEvent<HTMLDivElement>) => {
    event.preventDefault();
    const divider = event.currentTarget;
    divider.setPointerCapture(event.pointerId);
    const move = (moved: PointerEvent) => {
      const box = container.current!.getBoundingClientRect();
      setShare(splitShare(moved.clientY - box.top, box.height));
    };
    const up = () => {
      divider.removeEventListener("pointermove", move);
      divider.removeEventListener("pointerup", up);
      divider.removeEventListener("pointercancel", up);
    };
    divider.addEventListener("pointermove", move);
    divider.addEventListener("pointerup", up);
    divider.addEventListener("pointercancel", up);
  };

  const onKeyDown = (event: React.KeyboardEvent<HTMLDivElement>) => {
    if (event.key === "ArrowUp") setShare((s) => clampShare(s - 0.05));
    else if (event.key === "ArrowDown") setShare((s) => clampShare(s + 0.05));
    else return;
    event.preventDefault();
  };

  return (
    <div className="orvane-split" ref={container} style={{ gridTemplateRows: bottomHidden ? "1fr 0 0" : `${share}fr 6px ${1 - share}fr` }}>
      <div className="orvane-split__pane">{top}</div>
      <div
        className="orvane-split__divider"
        role="separator"
        aria-orientation="horizontal"
        aria-label="Resize the editor and the results"
        aria-valuenow={Math.round(share * 100)}
        aria-valuemin={10}
        aria-valuemax={90}
        tabIndex={bottomHidden ? -1 : 0}
        hidden={bottomHidden}
        onPointerDown={onPointerDown}
        onKeyDown={onKeyDown}
      />
      <div className="orvane-split__pane" hidden={bottomHidden}>
        {bottom}
      </div>
    </div>
  );
}
