-- Helpers for the code fragments of the language files. Fragments see their variables as
-- Lua locals and in the table Vars; these functions receive values, never names.

-- The first argument that is neither nil nor empty text, or "" when there is none.
function first(...)
  for i = 1, select("#", ...) do
    local value = select(i, ...)
    if value ~= nil and value ~= "" then return tostring(value) end
  end
  return ""
end

-- one when n is 1, else many.
function plural(n, one, many)
  if tonumber(n) == 1 then return one end
  return many
end
