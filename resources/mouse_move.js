// Moves the mouse to CSS pixel (x, y) in a wallpaper's page: a mousemove and a
// pointermove at the element under the point, then the page's own
// livelyMouseMove hook. The player calls it with the point.
(function(x,y){try{var t=document.elementFromPoint(x,y)||document;var m=new MouseEvent('mousemove',{clientX:x,clientY:y,screenX:x,screenY:y,bubbles:true,cancelable:true,view:window});t.dispatchEvent(m);if(typeof PointerEvent==='function'){var p=new PointerEvent('pointermove',{pointerId:1,pointerType:'mouse',clientX:x,clientY:y,bubbles:true,cancelable:true});t.dispatchEvent(p);}}catch(_){}if(typeof livelyMouseMove==='function')livelyMouseMove(x,y);})
