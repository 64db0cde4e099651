// Where a menu opened at the pointer goes so that it stays 8 px inside the window.
export const kMenuMargin = 8;

export function clampMenu(
  x: number,
  y: number,
  width: number,
  height: number,
  viewWidth: number,
  viewHeight: number,
): { left: number; top: number } {
  const clamp = (v: number, size: number, view: number) =>
    Math.max(kMenuMargin, Math.min(v, view - size - kMenuMargin));
  return { left: clamp(x, width, viewWidth), top: clamp(y, height, viewHeight) };
}
