(()=>{window.__QUORIN_SHELL__.invoke("desktop_restart_visible")})()
