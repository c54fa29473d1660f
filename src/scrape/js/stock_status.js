// "in_stock", "out_of_stock" or "unknown".
() => {
  const contains = (text, words) => {
    for (let i = 0; i < words.length; i++) {
      if (text.indexOf(words[i]) >= 0) return true;
    }
    return false;
  };
  const availability = document.querySelector('#availability');
  if (availability) {
    const text = (availability.textContent || '').trim();
    if (contains(text, ['在庫あり', 'In Stock', '残り'])) return 'in_stock';
    if (contains(text, ['在庫切れ', 'Out of Stock', '現在在庫切れ', '一時的に在庫切れ'])) return 'out_of_stock';
  }
  if (document.querySelector('#add-to-cart-button')) return 'in_stock';
  if (document.querySelector('#buy-now-button')) return 'in_stock';
  return 'unknown';
}
