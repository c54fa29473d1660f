// True once the product page is parsed and shows its title; whether it also shows image data
// or a robot check is asked with the scripts that read them.
() => document.readyState !== 'loading' && !!document.querySelector('#productTitle')
