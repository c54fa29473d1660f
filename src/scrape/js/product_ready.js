// True once the product page is parsed and shows its title and the block of details that holds
// the weight and stock, or, for a page without such a block, once nothing on it has changed
// for half a second. Whether it also shows image data or a robot check is asked with the
// scripts that read them.
() => {
  if (document.readyState === 'loading' || !document.querySelector('#productTitle')) return false;
  const details = '#productDetails_techSpec_section_1, #productDetails_detailBullets_sections1, ' +
      '#detailBullets_feature_div, #detail_bullets_id, #detail-bullets, #prodDetails';
  if (document.querySelector(details)) return true;
  const quiet = Symbol.for('marbek.lastChange');
  if (!(quiet in window)) {
    window[quiet] = performance.now();
    new MutationObserver(() => { window[quiet] = performance.now(); })
        .observe(document, {subtree: true, childList: true, characterData: true, attributes: true});
  }
  return performance.now() - window[quiet] >= 500;
}
