// The parts a description is made of: the rendered text of #productDescription, the feature
// bullets (without the "make sure this fits" model-number widget) and the meta description.
() => {
  const parts = { text: '', bullets: [], meta: '' };
  const desc = document.querySelector('#productDescription');
  if (desc) parts.text = (desc.innerText || '').trim();
  const bullets = document.querySelector('#feature-bullets');
  if (bullets) {
    const items = bullets.querySelectorAll('li span.a-list-item');
    for (let i = 0; i < items.length; i++) {
      const item = items[i];
      if (item.closest && item.closest('#replacementPartsFitmentBullet')) continue;
      const t = (item.textContent || '').trim();
      if (t) parts.bullets.push(t);
    }
  }
  const meta = document.querySelector('meta[name="description"]');
  if (meta) parts.meta = (meta.getAttribute('content') || '').trim();
  return parts;
}
