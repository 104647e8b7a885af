self.__SM_HOST = "127.0.0.1:14854";
self.__SM_EXT_DIAL = false;
importScripts("worker-main.js");
