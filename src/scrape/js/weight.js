// The texts of the labelled entries that may state a weight, in page order: the detail tables,
// the detail bullets, and the older detail blocks that real pages still use. Entries labelled
// as a weight or package size come with the product or package dimensions, whose value often
// ends with the weight ("30 x 30 x 15 cm; 1.51 Kg"); the caller takes the first that holds one.
() => {
  const keywords = ['重量', '梱包サイズ', '商品の寸法', 'weight', 'product dimensions', 'package dimensions'];
  const hasKeyword = (text) => {
    const lower = text.toLowerCase();
    for (let i = 0; i < keywords.length; i++) {
      if (lower.indexOf(keywords[i]) >= 0) return true;
    }
    return false;
  };
  const found = [];
  // A table row gives its value when its label (th, or the first of two cells) names a weight.
  const fromRows = (selector) => {
    const tables = document.querySelectorAll(selector);
    for (let t = 0; t < tables.length; t++) {
      const rows = tables[t].querySelectorAll('tr');
      for (let i = 0; i < rows.length; i++) {
        const th = rows[i].querySelector('th');
        const cells = rows[i].querySelectorAll('td');
        const label = th || (cells.length >= 2 ? cells[0] : null);
        const value = th ? cells[0] : cells[cells.length - 1];
        if (label && value && hasKeyword((label.textContent || '').trim())) found.push((value.textContent || '').trim());
      }
    }
  };
  // A list item gives its whole text, label included.
  const fromItems = (selector) => {
    const items = document.querySelectorAll(selector);
    for (let i = 0; i < items.length; i++) {
      const text = (items[i].textContent || '').trim();
      if (hasKeyword(text)) found.push(text);
    }
  };
  fromRows('#productDetails_techSpec_section_1');
  fromRows('#productDetails_detailBullets_sections1');
  fromItems('#detailBullets_feature_div li');
  fromItems('#detail_bullets_id li');
  fromItems('#detail-bullets li');
  fromRows('#prodDetails table');
  return found;
}
