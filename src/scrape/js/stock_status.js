// "in_stock", "out_of_stock" or "unknown", for the product itself. Pages show the stock of other
// offers too: a used offer, another size or a Kindle edition, a sponsored product (some above
// the title, each with an element of the same id="availability"). The buy box speaks for the
// product; outside it only what follows the title does, and nothing inside those other blocks.
// Pages of amazon.co.jp shown in English write "In stock", "Only 3 left in stock".
() => {
  const contains = (text, words) => {
    const lower = text.toLowerCase();
    for (let i = 0; i < words.length; i++) {
      if (lower.indexOf(words[i]) >= 0) return true;
    }
    return false;
  };
  const others = '#usedBuySection, #usedbuyBox, #usedAccordionRow, #olpLinkWidget_feature_div, #tmmSwatches, ' +
      '#twister, #twister_feature_div, #mediaTab_content_landing, #sp_detail, #sp_detail2, ' +
      '[data-component-type="sp-sponsored-result"], [cel_widget_id*="sponsored" i], [class*="sponsored" i], ' +
      '[id*="sponsored" i]';
  const buyBox = '#desktop_buybox, #buybox, #exports_desktop_qualifiedBuybox';
  const title = document.querySelector('#productTitle');
  const own = (el) => !el.closest(others);
  const inBuyBox = (el) => !!el.closest(buyBox);
  const afterTitle = (el) => !title || (title.compareDocumentPosition(el) & Node.DOCUMENT_POSITION_FOLLOWING) !== 0;
  const pick = (selector) => {
    const found = document.querySelectorAll(selector);
    let later = null;
    for (let i = 0; i < found.length; i++) {
      if (!own(found[i])) continue;
      if (inBuyBox(found[i])) return found[i];
      if (!later && afterTitle(found[i])) later = found[i];
    }
    return later;
  };
  const availability = pick('[id="availability"]');
  if (availability) {
    const text = (availability.textContent || '').trim();
    // Out-of-stock words first: English pages go on "We don't know when this item will be back
    // in stock."
    if (contains(text, ['在庫切れ', 'out of stock'])) return 'out_of_stock';
    if (contains(text, ['在庫あり', 'in stock', '残り'])) return 'in_stock';
  }
  if (pick('[id="outOfStock"]')) return 'out_of_stock';
  if (pick('[id="add-to-cart-button"]')) return 'in_stock';
  if (pick('[id="buy-now-button"]')) return 'in_stock';
  return 'unknown';
}
