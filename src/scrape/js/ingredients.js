// The ingredients text from the detail tables, bullets, the important-information block or
// a labelled paragraph anywhere on the page. A label whose value is empty gives nothing: the
// text after it belongs to the next block ("在庫あり。 Ships from and sold by Amazon.co.jp.").
() => {
  const keywords = ['原材料', 'Ingredient', '成分'];
  const hasKeyword = (text) => {
    for (let i = 0; i < keywords.length; i++) {
      if (text.indexOf(keywords[i]) >= 0) return true;
    }
    return false;
  };
  // Without carriage returns and the invisible direction marks pages put around a colon.
  const clean = (text) => (text || '').replace(/\r|[\u200b\u200e\u200f\ufeff]/g, '');
  const label = /(?:^|\n)[^\S\n]*(?:原材料|Ingredients?|成分)[^\S\n]*[：:]?[^\S\n]*/i;
  // The value after the first label line of `text`: the rest of that line, or when the line
  // holds only the label, the next lines; either way up to a blank line or a line starting
  // with "JAN", "商品説明" or "Product Description".
  const valueAfterLabel = (text) => {
    const m = label.exec(text);
    if (!m) return null;
    const rest = /^\n*([^\n]+(?:\n(?!\n|JAN|商品説明|Product Description).+)*)/.exec(text.substring(m.index + m[0].length));
    return { sameLine: text.charAt(m.index + m[0].length) !== '\n', value: rest ? rest[1].trim() : '' };
  };
  // The block (not an inline element such as b or span) that holds the first label of `el`.
  const labelBlock = (el) => {
    const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (!label.test(clean(node.nodeValue))) continue;
      let block = node.parentElement;
      while (block && block !== el && getComputedStyle(block).display.indexOf('inline') === 0) block = block.parentElement;
      return block || el;
    }
    return el;
  };
  const labelled = (el) => {
    if (!el) return '';
    const found = valueAfterLabel(clean(el.innerText));
    if (!found || found.sameLine) return found ? found.value : '';
    // The label stands alone on its line: the value counts only when it is in the label's block.
    const block = labelBlock(el);
    const inBlock = valueAfterLabel(clean(block.innerText));
    return inBlock ? inBlock.value : '';
  };
  const fromTable = (selector) => {
    const table = document.querySelector(selector);
    if (!table) return '';
    const rows = table.querySelectorAll('tr');
    for (let i = 0; i < rows.length; i++) {
      const th = rows[i].querySelector('th');
      const td = rows[i].querySelector('td');
      if (th && td && hasKeyword((th.textContent || '').trim())) return clean(td.textContent).trim();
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
      const text = clean(items[i].textContent).trim();
      if (!hasKeyword(text)) continue;
      const separators = [':', '：'];
      for (let s = 0; s < separators.length; s++) {
        const parts = text.split(separators[s]);
        if (parts.length >= 2) {
          found = parts.slice(1).join(separators[s]).trim();
          break;
        }
      }
      if (found) return found;
    }
  }

  const important = document.querySelector('#important-information');
  if (important) {
    const headings = important.querySelectorAll('h4, h5, strong, b');
    for (let i = 0; i < headings.length; i++) {
      if (!hasKeyword((headings[i].textContent || '').trim())) continue;
      let next = headings[i].nextElementSibling;
      if (!next && headings[i].parentElement) next = headings[i].parentElement.nextElementSibling;
      if (next) return clean(next.textContent).trim();
    }
    found = labelled(important);
    if (found) return found;
  }

  const places = ['#productDescription', '#feature-bullets', '#aplus'];
  for (let i = 0; i < places.length; i++) {
    found = labelled(document.querySelector(places[i]));
    if (found) return found;
  }
  return labelled(document.body);
}
