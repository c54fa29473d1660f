// True on Amazon's robot-check (captcha) page, which comes with status 200 instead of the product.
() => {
  if (document.querySelector('form[action*="validateCaptcha"], #captchacharacters')) return true;
  const text = document.body ? document.body.textContent || '' : '';
  return text.indexOf('Enter the characters you see below') >= 0 ||
      text.indexOf('ロボットではないことを確認') >= 0;
}
