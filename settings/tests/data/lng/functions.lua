function plural(n, one, many)
  if tonumber(n) == 1 then return one end
  return many
end
