# test_support_station: the scripted stand-in station
