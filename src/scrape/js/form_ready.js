// True once the page has loaded with its scripts and shows the first field we type into.
// The field's selector follows as a JSON text: FIELD
() => document.readyState === 'complete' && !!document.querySelector(FIELD)
