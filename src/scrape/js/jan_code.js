// The first code of 8 to 13 digits in a third table cell, the page's very first row skipped.
() => {
  const rows = document.querySelectorAll('table tr');
  for (let i = 1; i < rows.length; i++) {
    const cells = rows[i].querySelectorAll('td');
    if (cells.length < 3) continue;
    const text = (cells[2].textContent || '').trim();
    if (/^\d{8,13}$/.test(text)) return text;
  }
  return '';
}
