// Hands a theme's starting property values (an object of name: value) to the
// page's livelyPropertyListener, retrying every 100 ms while the page has not
// defined it yet, at most 60 times. The player calls it with the object.
(function(defs){var t=0;function go(){if(typeof window.livelyPropertyListener==='function'){for(var k in defs){try{window.livelyPropertyListener(k,defs[k]);}catch(e){console.error('livelyProp err '+k,e);}}}else if(t++<60){setTimeout(go,100);}}go();})
