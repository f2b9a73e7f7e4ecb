// The object broker's sources join here.
