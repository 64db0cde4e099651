// Which Markdown links the page lets the user open. Model output is untrusted, so a link is
// kept only when it is plainly an http(s) address with no credentials and no control character.

export interface LinkVerdict {
  allowed: boolean;
  host: string;
  local: boolean;
}

const kDenied: LinkVerdict = { allowed: false, host: '', local: false };

// eslint-disable-next-line no-control-regex
const kControl = /[\u0000-\u001f\u007f-\u009f]/;

export function checkLink(target: string): LinkVerdict {
  if (kControl.test(target)) return kDenied;
  let url: URL;
  try {
    url = new URL(target);
  } catch {
    return kDenied;
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') return kDenied;
  if (url.username !== '' || url.password !== '') return kDenied;
  // A bare "@" before the host still carries an (empty) user part.
  if (/^[a-z]+:\/\/[^/?#]*@/i.test(target.trim())) return kDenied;
  return { allowed: true, host: url.hostname, local: isLocalHost(url.hostname) };
}

export function isLocalHost(host: string): boolean {
  const h = host.toLowerCase().replace(/\.$/, '');
  if (h === 'localhost' || h.endsWith('.localhost')) return true;
  if (h === '[::1]' || h === '::1') return true;
  const m = /^(\d+)\.(\d+)\.(\d+)\.(\d+)$/.exec(h);
  if (!m) return false;
  const [a, b] = [Number(m[1]), Number(m[2])];
  return (
    a === 127 || a === 10 || (a === 172 && b >= 16 && b <= 31) || (a === 192 && b === 168) || (a === 169 && b === 254)
  );
}
