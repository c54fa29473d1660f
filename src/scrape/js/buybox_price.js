// The price of a new item that the page's buy box offers, as its text ("￥1,280"), or null when
// the page offers no new item from a seller. Only the blocks that price the product itself are
// read: today's core price block and the older price blocks. A struck-through list price, a
// used offer, the format swatches (a Kindle edition), the size or colour choices and sponsored
// products are other prices.
() => {
  const others = '#usedBuySection, #usedAccordionRow, [id^="usedAccordionRow"], #tmmSwatches, #twister, ' +
      '#twister_feature_div, #inline-twister-expander-content-size_name, #sp_detail, #sp_detail2, ' +
      '.a-carousel-container, .basisPrice, [data-a-strike="true"], #olp_feature_div, #mbc';
  const usable = (el) => el && !el.closest(others);
  const text = (el) => {
    const off = el.querySelector('.a-offscreen');
    let t = ((off && off.textContent) || el.textContent || '').trim();
    if (!t) {
      const whole = el.querySelector('.a-price-whole');
      t = whole ? (whole.textContent || '').trim() : '';
    }
    return t;
  };
  const blocks = [
    '#corePriceDisplay_desktop_feature_div .priceToPay',
    '#corePriceDisplay_desktop_feature_div .apexPriceToPay',
    '#corePrice_desktop .apexPriceToPay',
    '#corePrice_desktop .priceToPay',
    '#corePrice_feature_div .a-price',
    '#corePrice_desktop .a-price',
    '#newAccordionRow .a-price, #newAccordionRow_0 .a-price',
    '#priceblock_dealprice',
    '#priceblock_saleprice',
    '#priceblock_ourprice',
    '#price_inside_buybox',
    '#newBuyBoxPrice',
  ];
  for (let i = 0; i < blocks.length; i++) {
    const found = document.querySelectorAll(blocks[i]);
    for (let j = 0; j < found.length; j++) {
      if (!usable(found[j])) continue;
      const t = text(found[j]);
      if (/\d/.test(t)) return t;
    }
  }
  return null;
}
