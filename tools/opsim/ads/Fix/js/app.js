// Shows the local time under the advertisement, once a second.
function tick() {
  var now = new Date();
  var pad = function (n) { return (n < 10 ? "0" : "") + n; };
  document.getElementById("clock").textContent =
      pad(now.getHours()) + ":" + pad(now.getMinutes()) + ":" + pad(now.getSeconds());
}
window.addEventListener("load", function () { tick(); setInterval(tick, 1000); });
