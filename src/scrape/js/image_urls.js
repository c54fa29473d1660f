// The product's image addresses, main image first: the page's colorImages data, else the
// current variant's gallery ('initial') inside the page scripts, else every colorImages
// address in those scripts, else the landing and thumbnail images.
//
// On real pages an entry's hiRes and large addresses name different images (hiRes
// .../I/61gtkPQtgrL._AC_SL1500_.jpg, large .../I/41uat+d45gL._AC_.jpg), and the same scripts
// hold the galleries of every other colour and size, so the gallery is read entry by entry.
// Page scripts may have replaced JSON and Array helpers: plain loops and string methods only.
() => {
  const out = [];
  const ci = window.colorImages;
  if (ci && ci.initial) {
    const initial = ci.initial;
    for (let i = 0; i < initial.length; i++) {
      const entry = initial[i] || {};
      const url = entry.hiRes || entry.large || '';
      if (typeof url === 'string' && url) out.push(url);
    }
    return out;
  }

  // "https:\/\/..." as JSON may write it; "//host/..." takes the page's scheme.
  const address = (raw) => {
    const url = raw.split('\\/').join('/');
    if (url.indexOf('//') === 0) return location.protocol + url;
    return /^https?:\/\//i.test(url) ? url : '';
  };
  const member = (entry, name) => {
    const m = new RegExp('["\']' + name + '["\']\\s*:\\s*["\']([^"\']+)["\']').exec(entry);
    return m ? address(m[1]) : '';
  };
  // The entries of the array that starts at text[open] ('['), each as its own text; null when
  // the array does not end.
  const arrayEntries = (text, open) => {
    const entries = [];
    let depth = 0, quote = '', start = -1;
    for (let i = open; i < text.length; i++) {
      const c = text[i];
      if (quote) {
        if (c === '\\') i++;
        else if (c === quote) quote = '';
        continue;
      }
      if (c === '"' || c === '\'') quote = c;
      else if (c === '[' || c === '{') {
        if (depth === 1 && c === '{') start = i;
        depth++;
      } else if (c === ']' || c === '}') {
        depth--;
        if (depth === 1 && c === '}' && start >= 0) {
          entries.push(text.substring(start, i + 1));
          start = -1;
        }
        if (depth === 0) return entries;
      }
    }
    return null;
  };
  const galleryIn = (text) => {
    const m = /['"]?colorImages['"]?\s*[:=]\s*\{\s*['"]?initial['"]?\s*:\s*\[/.exec(text);
    if (!m) return null;
    const entries = arrayEntries(text, m.index + m[0].length - 1);
    if (entries === null) return null;
    const urls = [];
    for (let i = 0; i < entries.length; i++) {
      const url = member(entries[i], 'hiRes') || member(entries[i], 'large');
      if (url) urls.push(url);
    }
    return urls;
  };

  const scripts = document.querySelectorAll('script[type="text/javascript"]');
  const texts = [];
  for (let s = 0; s < scripts.length; s++) {
    const text = scripts[s].textContent || '';
    if (text.indexOf('colorImages') >= 0) texts.push(text);
  }
  for (let s = 0; s < texts.length; s++) {
    const urls = galleryIn(texts[s]);
    if (urls && urls.length > 0) return urls;
  }

  for (let s = 0; s < texts.length; s++) {
    const text = texts[s];
    const collect = (re) => {
      const found = [];
      let m;
      while ((m = re.exec(text)) !== null) found.push(m[1]);
      return found;
    };
    const hiRes = collect(/"hiRes"\s*:\s*"(https?:\/\/[^"]+)"/g);
    const large = collect(/"large"\s*:\s*"(https?:\/\/[^"]+)"/g);
    const idOf = (url) => {
      const m = /\/images\/I\/([^.]+)/.exec(url);
      return m ? m[1].split('%2B').join('+') : null;
    };
    const byId = Object.create(null);
    for (let i = 0; i < hiRes.length; i++) {
      const id = idOf(hiRes[i]);
      if (id !== null) byId[id] = hiRes[i];
    }
    const result = [];
    for (let i = 0; i < large.length; i++) {
      const id = idOf(large[i]);
      result.push(id !== null && byId[id] ? byId[id] : large[i]);
    }
    if (result.length > 0) return result;
    if (hiRes.length > 0) return hiRes;
  }

  // The landing image names its full-size rendition in data-old-hires; its src is a small one.
  const landing = document.querySelector('#landingImage, #imgBlkFront');
  if (landing) {
    const hires = landing.getAttribute('data-old-hires') || '';
    if (hires) out.push(hires);
    else if (landing.src) out.push(landing.src);
  }
  const thumbs = document.querySelectorAll('#altImages li img');
  for (let i = 0; i < thumbs.length; i++) {
    const src = thumbs[i].src || '';
    if (src && src.indexOf('pixel') < 0 && src.indexOf('sprite') < 0) out.push(src);
  }
  return out;
}
