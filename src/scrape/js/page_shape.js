// What the product page has, for telling an odd page: its title element and a block of details
// (where the weight is written).
() => {
  const details = '#productDetails_techSpec_section_1, #productDetails_detailBullets_sections1, ' +
      '#detailBullets_feature_div, #detail_bullets_id, #detail-bullets, #prodDetails';
  return {title: !!document.querySelector('#productTitle'), details: !!document.querySelector(details)};
}
