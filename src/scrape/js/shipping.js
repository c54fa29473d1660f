// True when Amazon Japan itself ships or sells the offer in the buy box.
() => {
  const seller = 'Amazon.co.jp';
  const textOf = (el) => el.textContent || '';
  const merchant = document.querySelector('#merchant-info');
  if (merchant && textOf(merchant).trim().indexOf(seller) >= 0) return true;
  const tabular = document.querySelector('#tabular-buybox');
  if (tabular) {
    const text = textOf(tabular);
    if (text.indexOf(seller) >= 0 && (text.indexOf('発送') >= 0 || text.indexOf('Ships from') >= 0)) return true;
  }
  const container = document.querySelector('.tabular-buybox-container');
  if (container) {
    const cells = container.querySelectorAll('.tabular-buybox-text');
    for (let i = 0; i < cells.length; i++) {
      if (textOf(cells[i]).indexOf(seller) >= 0) return true;
    }
  }
  const delivery = document.querySelector('#fulfilment-summary, #deliveryBlockMessage');
  if (delivery && textOf(delivery).indexOf(seller) >= 0) return true;
  return false;
}
