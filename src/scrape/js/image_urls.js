// The product's image addresses, main image first: the page's colorImages data, else the
// colorImages text inside its scripts, else the landing and thumbnail images.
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

  const scripts = document.querySelectorAll('script[type="text/javascript"]');
  for (let s = 0; s < scripts.length; s++) {
    const text = scripts[s].textContent || '';
    if (text.indexOf('colorImages') < 0) continue;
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
      return m ? m[1] : null;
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

  const landing = document.querySelector('#landingImage, #imgBlkFront');
  if (landing && landing.src) out.push(landing.src);
  const thumbs = document.querySelectorAll('#altImages li img');
  for (let i = 0; i < thumbs.length; i++) {
    const src = thumbs[i].src || '';
    if (src && src.indexOf('pixel') < 0 && src.indexOf('sprite') < 0) out.push(src);
  }
  return out;
}
