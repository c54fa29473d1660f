// The ingredients text from the detail tables, bullets, the important-information block or
// a labelled paragraph anywhere on the page.
() => {
  const keywords = ['原材料', 'Ingredient', '成分'];
  const hasKeyword = (text) => {
    for (let i = 0; i < keywords.length; i++) {
      if (text.indexOf(keywords[i]) >= 0) return true;
    }
    return false;
  };
  const labelled = (text) => {
    const clean = (text || '').split('\r').join('');
    const m = /(?:^|\n)(?:原材料|Ingredients?|成分)\s*[：:]?\s*\n*([^\n]+(?:\n(?!\n|JAN|商品説明|Product Description).+)*)/im.exec(clean);
    return m ? m[1].trim() : '';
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
  const renderedText = (selector) => {
    const el = document.querySelector(selector);
    return el ? el.innerText || '' : '';
  };

  let found = fromTable('#productDetails_techSpec_section_1');
  if (found) return found;
  found = fromTable('#productDetails_detailBullets_sections1');
  if (found) return found;

  const bullets = document.querySelector('#detailBullets_feature_div');
  if (bullets) {
    found = '';
    const items = bullets.querySelectorAll('li');
    items: for (let i = 0; i < items.length; i++) {
      const text = (items[i].textContent || '').trim();
      if (!hasKeyword(text)) continue;
      const separators = [':', '：'];
      for (let s = 0; s < separators.length; s++) {
        const parts = text.split(separators[s]);
        if (parts.length >= 2) {
          found = parts.slice(1).join(separators[s]).trim();
          break items;
        }
      }
    }
    if (found) return found;
  }

  const important = document.querySelector('#important-information');
  if (important) {
    const headings = important.querySelectorAll('h4, h5, strong, b');
    for (let i = 0; i < headings.length; i++) {
      if (!hasKeyword((headings[i].textContent || '').trim())) continue;
      let next = headings[i].nextElementSibling;
      if (!next && headings[i].parentElement) next = headings[i].parentElement.nextElementSibling;
      if (next) return (next.textContent || '').trim();
    }
    found = labelled(important.innerText);
    if (found) return found;
  }

  const places = ['#productDescription', '#feature-bullets', '#aplus'];
  for (let i = 0; i < places.length; i++) {
    found = labelled(renderedText(places[i]));
    if (found) return found;
  }
  return labelled(document.body ? document.body.innerText : '');
}
