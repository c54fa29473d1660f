// The text of the first labelled entry that names a weight or package size.
() => {
  const keywords = ['重量', '梱包サイズ', 'Weight'];
  const hasKeyword = (text) => {
    for (let i = 0; i < keywords.length; i++) {
      if (text.indexOf(keywords[i]) >= 0) return true;
    }
    return false;
  };
  const fromTable = (selector) => {
    const table = document.querySelector(selector);
    if (!table) return '';
    const rows = table.querySelectorAll('tr');
    for (let i = 0; i < rows.length; i++) {
      const th = rows[i].querySelector('th');
      const td = rows[i].querySelector('td');
      if (th && td && hasKeyword((th.textContent || '').trim())) return (td.textContent || '').trim();
    }
    return '';
  };
  let found = fromTable('#productDetails_techSpec_section_1');
  if (found) return found;
  found = fromTable('#productDetails_detailBullets_sections1');
  if (found) return found;
  const bullets = document.querySelector('#detailBullets_feature_div');
  if (bullets) {
    const items = bullets.querySelectorAll('li');
    for (let i = 0; i < items.length; i++) {
      const text = (items[i].textContent || '').trim();
      if (hasKeyword(text)) return text;
    }
  }
  return '';
}
