// The third cells of the rows the JAN lookup reads (the page's first row skipped), once the
// page is parsed; empty while it is not.
() => {
  if (document.readyState === 'loading') return '';
  const rows = document.querySelectorAll('table tr');
  let text = '';
  for (let i = 1; i < rows.length; i++) {
    const cells = rows[i].querySelectorAll('td');
    if (cells.length >= 3) text += (cells[2].textContent || '').trim() + '\n';
  }
  return text;
}
