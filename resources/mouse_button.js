// A left mouse button at CSS pixel (x, y) in a wallpaper's page: the mouse and
// pointer events at the element under the point, and a click after a release.
// The player puts in the event names (__KVS_MOUSE__: mousedown or mouseup,
// __KVS_POINTER__: pointerdown or pointerup) and calls it with the point.
(function(x,y){try{var t=document.elementFromPoint(x,y)||document;var m=new MouseEvent('__KVS_MOUSE__',{button:0,clientX:x,clientY:y,screenX:x,screenY:y,bubbles:true,cancelable:true,view:window});t.dispatchEvent(m);if(typeof PointerEvent==='function'){var p=new PointerEvent('__KVS_POINTER__',{pointerId:1,pointerType:'mouse',clientX:x,clientY:y,button:0,bubbles:true,cancelable:true});t.dispatchEvent(p);}if('__KVS_MOUSE__'==='mouseup'){var c=new MouseEvent('click',{button:0,clientX:x,clientY:y,bubbles:true,cancelable:true});t.dispatchEvent(c);}}catch(_){}})
