// Hints drawn by the page. The window's own tooltip for a `title` (a GTK window above the web
// view) could stay on screen blank over the composer and take the click meant for it, so no
// element keeps a `title`: the moment one is set, its text moves to `data-tip` (and
// `aria-description`), and a box of the page's own shows it while the pointer rests on the
// element. The box never takes the pointer, and goes at the first click, key, scroll or leave.
export const kTipDelayMs = 500;
const kGap = 6;

export function installTooltips(doc: Document = document): () => void {
  const box = doc.createElement('div');
  box.className = 'page-tip';
  box.setAttribute('role', 'tooltip');
  box.hidden = true;
  doc.body.appendChild(box);

  let over: Element | null = null;
  let timer: ReturnType<typeof setTimeout> | undefined;

  const adopt = (el: Element) => {
    const text = el.getAttribute('title');
    if (text === null) return;
    el.removeAttribute('title');
    if (text === '') {
      el.removeAttribute('data-tip');
      el.removeAttribute('aria-description');
    } else {
      el.setAttribute('data-tip', text);
      el.setAttribute('aria-description', text);
    }
    if (el === over && !box.hidden) place(el);
  };
  const adoptAll = (root: ParentNode) => {
    if (root instanceof Element) adopt(root);
    root.querySelectorAll('[title]').forEach(adopt);
  };

  const hide = () => {
    clearTimeout(timer);
    timer = undefined;
    over = null;
    box.hidden = true;
  };
  const place = (el: Element) => {
    const text = el.getAttribute('data-tip') ?? '';
    if (text === '' || !el.isConnected) return hide();
    box.textContent = text;
    box.hidden = false;
    const at = el.getBoundingClientRect();
    const view = doc.documentElement;
    const width = box.offsetWidth;
    const height = box.offsetHeight;
    const below = at.bottom + kGap;
    const top = below + height <= view.clientHeight ? below : Math.max(0, at.top - kGap - height);
    const left = Math.min(Math.max(0, at.left), Math.max(0, view.clientWidth - width));
    box.style.top = `${top}px`;
    box.style.left = `${left}px`;
  };

  const observer = new MutationObserver((records) => {
    for (const r of records) {
      if (r.type === 'attributes') adopt(r.target as Element);
      else r.addedNodes.forEach((n) => n instanceof Element && adoptAll(n));
    }
    if (over && !over.isConnected) hide();
  });
  adoptAll(doc.body);
  observer.observe(doc.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['title'] });

  const onOver = (e: Event) => {
    const el = e.target instanceof Element ? e.target.closest('[data-tip]') : null;
    if (el === over) return;
    hide();
    if (!el) return;
    over = el;
    timer = setTimeout(() => place(el), kTipDelayMs);
  };
  const onOut = (e: Event) => {
    const to = (e as MouseEvent).relatedTarget;
    if (over && !(to instanceof Node && over.contains(to))) hide();
  };
  doc.addEventListener('pointerover', onOver);
  doc.addEventListener('pointerout', onOut);
  const enders = ['pointerdown', 'keydown', 'wheel', 'scroll'] as const;
  for (const name of enders) doc.addEventListener(name, hide, true);
  doc.defaultView?.addEventListener('blur', hide);

  return () => {
    observer.disconnect();
    hide();
    doc.removeEventListener('pointerover', onOver);
    doc.removeEventListener('pointerout', onOut);
    for (const name of enders) doc.removeEventListener(name, hide, true);
    doc.defaultView?.removeEventListener('blur', hide);
    box.remove();
  };
}
