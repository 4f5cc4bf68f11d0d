// korvelAnswer(value): the value as JSON, percent-encoded, the one form of
// an answer that passes gdbus' quoting of the reply unchanged: letters,
// digits and - _ . ~ %. dock-script.bash reads it back.
function korvelAnswer(value) {
  return encodeURIComponent(JSON.stringify(value)).replace(/[!*()']/g, function (c) {
    return "%" + c.charCodeAt(0).toString(16).toUpperCase();
  });
}
