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

-- The text without leading and trailing blanks; "" for nil.
function trim(text)
  if text == nil then return "" end
  return (tostring(text):gsub("^%s+", ""):gsub("%s+$", ""))
end

-- count units of unit bytes (unit 1 when left out) as text in decimal units:
-- "512 bytes", "1.5 KB", "2.0 GB". A language gives its own word for bytes and its own
-- decimal mark ("512 Bytes", "1,5 KB"); English ones when left out.
function sizeText(count, unit, bytesWord, decimalMark)
  local bytes = (tonumber(count) or 0) * (tonumber(unit) or 1)
  if bytes < 1000 then return string.format("%d %s", bytes, bytesWord or "bytes") end
  local units = {"KB", "MB", "GB", "TB", "PB", "EB"}
  local i = 0
  repeat
    bytes = bytes / 1000
    i = i + 1
  until bytes < 1000 or i == #units
  local number = string.format("%.1f", bytes):gsub("%.", decimalMark or ".")
  return number .. " " .. units[i]
end

-- The last part of a path, after its last "/" or "\".
function baseName(path)
  local text = tostring(path or "")
  return text:match("([^/\\]*)$") or text
end

-- The arguments that are neither nil nor blank, trimmed and joined with single blanks.
function join(...)
  local parts = {}
  for i = 1, select("#", ...) do
    local value = trim(select(i, ...))
    if value ~= "" then parts[#parts + 1] = value end
  end
  return table.concat(parts, " ")
end

-- The year, month, day, hour and minute of a date as files store it ("2024:05:01 12:30:00",
-- "2024-05-01T12:30"), as numbers; nothing when the text is not such a date.
function dateParts(text)
  local y, m, d, hh, mm = tostring(text or ""):match("^(%d%d%d%d)[:%-](%d%d)[:%-](%d%d)[ T](%d%d):(%d%d)")
  if not y then return nil end
  return tonumber(y), tonumber(m), tonumber(d), tonumber(hh), tonumber(mm)
end

-- The size in bytes as sizeText gives it; "" for an absent value.
function sizeOrNothing(count, bytesWord, decimalMark)
  if count == nil or trim(count) == "" then return "" end
  return sizeText(count, 1, bytesWord, decimalMark)
end
