// The description: #productDescription, else the feature bullets, else the meta description.
() => {
  const desc = document.querySelector('#productDescription');
  if (desc) {
    const text = (desc.innerText || '').trim();
    if (text) return text;
  }
  const bullets = document.querySelector('#feature-bullets');
  if (bullets) {
    const items = bullets.querySelectorAll('li span.a-list-item');
    let joined = '';
    for (let i = 0; i < items.length; i++) {
      const t = (items[i].textContent || '').trim();
      if (!t) continue;
      joined = joined ? joined + '\n' + t : t;
    }
    if (joined) return joined;
  }
  const meta = document.querySelector('meta[name="description"]');
  if (meta) {
    const content = (meta.getAttribute('content') || '').trim();
    if (content) return content;
  }
  return '';
}
