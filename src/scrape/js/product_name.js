// The product name: #productTitle, else the document title up to the " | Amazon" or
// " - Amazon" marker. Page scripts may have replaced Array and JSON helpers, so these
// scripts use plain loops and string methods only.
() => {
  const el = document.querySelector('#productTitle');
  if (el) return (el.textContent || '').trim();
  const title = document.title || '';
  const markers = [' | Amazon', ' - Amazon'];
  for (let i = 0; i < markers.length; i++) {
    const at = title.indexOf(markers[i]);
    if (at > 0) return title.substring(0, at).trim();
  }
  return title.trim();
}
